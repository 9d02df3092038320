rdump diag_e 4
inv_metric <- rep(1, 4)

rdump diag_e 2
inv_metric <- 1:2

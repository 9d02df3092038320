rdump diag_e 3
inv_metric <- c(1, 0.5, 2.25)

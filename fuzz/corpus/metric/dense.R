rdump dense_e 2
inv_metric <- structure(c(1.0, 0.3, 0.3, 2.0), .Dim = c(2, 2))

N <- 2L
y <- c(1.5, -2e3)
k <- structure(c(1, 2, 3, 4), .Dim = c(2, 2))

x <- c(Inf, -Inf, NaN, 1e-400)
"q" <- 5

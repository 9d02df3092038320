a <- 1:5
b <- 3:-2
c <- structure(1:6, .Dim = 2:3)
d <- double(3)
e <- integer(0)

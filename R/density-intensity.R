# Intensities: a fit's density times its number of training points, the
# expected number of points per unit of volume, which is what spatstat's
# density.ppp() and sparr's `intensity = TRUE` report. Every function that
# returns or draws values of a fit takes `intensity = FALSE` and scales
# through these two helpers, so a density and its intensity come from the
# same evaluation and differ by exactly that factor.

# The factor that turns the densities of `fit` into the values asked for:
# the number of training points for an intensity, else 1.
value_scale <- function(fit, intensity) if (intensity) as.double(nrow(fit$x)) else 1

# The name of the values, for columns, layers and keys.
value_name <- function(intensity) if (intensity) "intensity" else "density"

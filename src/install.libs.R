# Installs the package's two libraries (see Makevars.in): cobaltWren, and
# cobaltWrenShapes, which .onLoad loads beside it.
libraries <- paste0(c("cobaltWren", "cobaltWrenShapes"), SHLIB_EXT)
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
if (!all(file.copy(libraries, dest, overwrite = TRUE))) {
  stop("cannot install the libraries ", paste(libraries, collapse = ", "), " into ", dest)
}
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)

# Empty dependencies file for quelmarmerge_lib.
# This may be replaced when dependencies are built.

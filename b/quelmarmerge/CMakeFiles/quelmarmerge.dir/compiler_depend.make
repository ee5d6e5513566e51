# Empty compiler generated dependencies file for quelmarmerge.
# This may be replaced when dependencies are built.

# Empty compiler generated dependencies file for quelmar-gendata.
# This may be replaced when dependencies are built.

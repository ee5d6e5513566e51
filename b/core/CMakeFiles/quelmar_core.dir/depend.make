# Empty dependencies file for quelmar_core.
# This may be replaced when dependencies are built.

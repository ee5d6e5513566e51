# Empty compiler generated dependencies file for quelmar-read-input.
# This may be replaced when dependencies are built.

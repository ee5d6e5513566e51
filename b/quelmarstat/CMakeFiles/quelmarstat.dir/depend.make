# Empty dependencies file for quelmarstat.
# This may be replaced when dependencies are built.

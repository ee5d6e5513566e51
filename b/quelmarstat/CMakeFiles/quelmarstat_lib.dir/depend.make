# Empty dependencies file for quelmarstat_lib.
# This may be replaced when dependencies are built.

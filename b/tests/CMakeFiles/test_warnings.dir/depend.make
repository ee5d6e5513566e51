# Empty dependencies file for test_warnings.
# This may be replaced when dependencies are built.

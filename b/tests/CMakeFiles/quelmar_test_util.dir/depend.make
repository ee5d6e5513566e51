# Empty dependencies file for quelmar_test_util.
# This may be replaced when dependencies are built.

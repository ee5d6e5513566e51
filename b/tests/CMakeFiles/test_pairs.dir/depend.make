# Empty dependencies file for test_pairs.
# This may be replaced when dependencies are built.

# Empty dependencies file for test_readers.
# This may be replaced when dependencies are built.

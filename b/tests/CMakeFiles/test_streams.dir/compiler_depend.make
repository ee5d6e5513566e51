# Empty compiler generated dependencies file for test_streams.
# This may be replaced when dependencies are built.

# Empty dependencies file for test_compressed_output.
# This may be replaced when dependencies are built.

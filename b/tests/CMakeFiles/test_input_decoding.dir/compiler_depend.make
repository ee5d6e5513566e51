# Empty compiler generated dependencies file for test_input_decoding.
# This may be replaced when dependencies are built.

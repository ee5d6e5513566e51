# Empty compiler generated dependencies file for test_output_safety.
# This may be replaced when dependencies are built.

# Empty dependencies file for test_individual_table.
# This may be replaced when dependencies are built.

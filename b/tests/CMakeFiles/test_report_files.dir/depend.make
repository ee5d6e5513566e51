# Empty dependencies file for test_report_files.
# This may be replaced when dependencies are built.

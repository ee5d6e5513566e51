# Empty compiler generated dependencies file for test_html_json_report.
# This may be replaced when dependencies are built.

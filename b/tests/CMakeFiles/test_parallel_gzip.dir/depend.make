# Empty dependencies file for test_parallel_gzip.
# This may be replaced when dependencies are built.

file(REMOVE_RECURSE
  "libquelmar_test_util.a"
)

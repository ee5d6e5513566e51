file(REMOVE_RECURSE
  "libquelmarstat_lib.a"
)

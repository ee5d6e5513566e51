file(REMOVE_RECURSE
  "libquelmarmerge_lib.a"
)

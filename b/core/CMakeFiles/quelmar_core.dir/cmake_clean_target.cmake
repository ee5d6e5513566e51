file(REMOVE_RECURSE
  "libquelmar_core.a"
)

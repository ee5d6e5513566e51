file(REMOVE_RECURSE
  "CMakeFiles/quelmar_compressed_docs"
  "doc/README.md.gz"
  "doc/changelog.gz"
  "doc/docs/design.md.gz"
  "man/quelmarmerge.1.gz"
  "man/quelmarstat.1.gz"
)

# Per-language clean rules from dependency scanning.
foreach(lang )
  include(CMakeFiles/quelmar_compressed_docs.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

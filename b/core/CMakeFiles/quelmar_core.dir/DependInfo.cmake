
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/trial/core/command_line.cpp" "core/CMakeFiles/quelmar_core.dir/command_line.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/command_line.cpp.o.d"
  "/tmp/trial/core/dataset.cpp" "core/CMakeFiles/quelmar_core.dir/dataset.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/dataset.cpp.o.d"
  "/tmp/trial/core/diagnostics.cpp" "core/CMakeFiles/quelmar_core.dir/diagnostics.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/diagnostics.cpp.o.d"
  "/tmp/trial/core/fixed_point.cpp" "core/CMakeFiles/quelmar_core.dir/fixed_point.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/fixed_point.cpp.o.d"
  "/tmp/trial/core/formats/genotype_chunks.cpp" "core/CMakeFiles/quelmar_core.dir/formats/genotype_chunks.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/genotype_chunks.cpp.o.d"
  "/tmp/trial/core/formats/genotype_copy.cpp" "core/CMakeFiles/quelmar_core.dir/formats/genotype_copy.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/genotype_copy.cpp.o.d"
  "/tmp/trial/core/formats/genotype_file.cpp" "core/CMakeFiles/quelmar_core.dir/formats/genotype_file.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/genotype_file.cpp.o.d"
  "/tmp/trial/core/formats/genotype_input.cpp" "core/CMakeFiles/quelmar_core.dir/formats/genotype_input.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/genotype_input.cpp.o.d"
  "/tmp/trial/core/formats/pairs_chunks.cpp" "core/CMakeFiles/quelmar_core.dir/formats/pairs_chunks.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/pairs_chunks.cpp.o.d"
  "/tmp/trial/core/formats/pairs_file.cpp" "core/CMakeFiles/quelmar_core.dir/formats/pairs_file.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/pairs_file.cpp.o.d"
  "/tmp/trial/core/formats/selection_list.cpp" "core/CMakeFiles/quelmar_core.dir/formats/selection_list.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/selection_list.cpp.o.d"
  "/tmp/trial/core/formats/text.cpp" "core/CMakeFiles/quelmar_core.dir/formats/text.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/formats/text.cpp.o.d"
  "/tmp/trial/core/individual_table.cpp" "core/CMakeFiles/quelmar_core.dir/individual_table.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/individual_table.cpp.o.d"
  "/tmp/trial/core/io/bgzf_decoder.cpp" "core/CMakeFiles/quelmar_core.dir/io/bgzf_decoder.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/bgzf_decoder.cpp.o.d"
  "/tmp/trial/core/io/byte_source.cpp" "core/CMakeFiles/quelmar_core.dir/io/byte_source.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/byte_source.cpp.o.d"
  "/tmp/trial/core/io/deflate_decoder.cpp" "core/CMakeFiles/quelmar_core.dir/io/deflate_decoder.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/deflate_decoder.cpp.o.d"
  "/tmp/trial/core/io/file_chunks.cpp" "core/CMakeFiles/quelmar_core.dir/io/file_chunks.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/file_chunks.cpp.o.d"
  "/tmp/trial/core/io/gzip_decoder.cpp" "core/CMakeFiles/quelmar_core.dir/io/gzip_decoder.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/gzip_decoder.cpp.o.d"
  "/tmp/trial/core/io/input_format.cpp" "core/CMakeFiles/quelmar_core.dir/io/input_format.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/input_format.cpp.o.d"
  "/tmp/trial/core/io/line_reader.cpp" "core/CMakeFiles/quelmar_core.dir/io/line_reader.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/line_reader.cpp.o.d"
  "/tmp/trial/core/io/output_encoding.cpp" "core/CMakeFiles/quelmar_core.dir/io/output_encoding.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/output_encoding.cpp.o.d"
  "/tmp/trial/core/io/output_file.cpp" "core/CMakeFiles/quelmar_core.dir/io/output_file.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/output_file.cpp.o.d"
  "/tmp/trial/core/io/parallel_gzip.cpp" "core/CMakeFiles/quelmar_core.dir/io/parallel_gzip.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/parallel_gzip.cpp.o.d"
  "/tmp/trial/core/io/read_ahead.cpp" "core/CMakeFiles/quelmar_core.dir/io/read_ahead.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/read_ahead.cpp.o.d"
  "/tmp/trial/core/io/temporary_files.cpp" "core/CMakeFiles/quelmar_core.dir/io/temporary_files.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/temporary_files.cpp.o.d"
  "/tmp/trial/core/io/zstd_decoder.cpp" "core/CMakeFiles/quelmar_core.dir/io/zstd_decoder.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/io/zstd_decoder.cpp.o.d"
  "/tmp/trial/core/kernels.cpp" "core/CMakeFiles/quelmar_core.dir/kernels.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/kernels.cpp.o.d"
  "/tmp/trial/core/program.cpp" "core/CMakeFiles/quelmar_core.dir/program.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/program.cpp.o.d"
  "/tmp/trial/core/thread_pool.cpp" "core/CMakeFiles/quelmar_core.dir/thread_pool.cpp.o" "gcc" "core/CMakeFiles/quelmar_core.dir/thread_pool.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")

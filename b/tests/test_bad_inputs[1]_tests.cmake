add_test([=[BadInputs.EachRowFailsCleanlyOrReadsAsItShould]=]  /tmp/trial/b/tests/test_bad_inputs [==[--gtest_filter=BadInputs.EachRowFailsCleanlyOrReadsAsItShould]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[BadInputs.EachRowFailsCleanlyOrReadsAsItShould]=]  PROPERTIES WORKING_DIRECTORY /tmp/trial/b/tests SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==] TIMEOUT 1200)
set(  test_bad_inputs_TESTS BadInputs.EachRowFailsCleanlyOrReadsAsItShould)

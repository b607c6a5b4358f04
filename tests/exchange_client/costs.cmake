# Run by CTest after the discovered tests are read: the fuzzing and many-thread tests, the longest
# of these programs under the sanitizers, are started first, so that on a machine of few cores
# they do not run alone at the end while the other cores wait.
foreach(test IN LISTS exchange_client_tests_TESTS exchange_client_sim_tests_TESTS)
  if(test MATCHES "^AnswerFuzz\\.|ThreadsTest\\.")
    set_tests_properties("${test}" PROPERTIES COST 500)
  endif()
endforeach()

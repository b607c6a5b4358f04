# Run by CTest after the discovered tests are read: the replays that step the engine at every
# point, or over HTTP, are the longest of these under the sanitizers, so they start first.
foreach(test IN LISTS backtest_tests_TESTS)
  if(test MATCHES "SkippingQuietPoints|OverLoopbackHttp")
    set_tests_properties("${test}" PROPERTIES COST 600)
  endif()
endforeach()

# Run by CTest after the discovered tests are read: the long multi-bot and restart runs, the
# longest of these programs under the sanitizers, are started first, so that on a machine of few
# cores they do not run alone at the end while the other cores wait.
foreach(test IN LISTS core_tests_TESTS)
  if(test MATCHES "ALongAndAShortBotOnOnePair|^RestartTest\\.|ABanOnOrderReads")
    set_tests_properties("${test}" PROPERTIES COST 800)
  endif()
endforeach()

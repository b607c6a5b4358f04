# Run by CTest after the discovered soak tests are read: every one carries the labels core and soak,
# and a cost that makes CTest start them first, so that on a machine of few cores the longest
# tests do not run alone at the end while the other cores wait.
foreach(test IN LISTS soak_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES LABELS "core;soak" COST 1000)
endforeach()

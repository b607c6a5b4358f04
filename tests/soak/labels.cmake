# Run by CTest after the discovered soak tests are read: every one carries the labels core and soak.
foreach(test IN LISTS soak_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES LABELS "core;soak")
endforeach()

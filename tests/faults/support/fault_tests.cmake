# add_fault_tests(SCRIPT [TIMEOUT seconds] [ENVIRONMENT "NAME=value" ...])
# Registers every test method of the first unittest class of the module
# SCRIPT (in the calling folder) as a CTest test named
# faults.<folder>.<method>, run with python3 against the real tessary
# (TESSARY_BINARY) and pictory beside it, with the e2e harness and the fault
# support module importable. Every such test binds the user's service socket,
# so they take the shared lock.
function(add_fault_tests script)
  cmake_parse_arguments(PARSE_ARGV 1 fault "" "TIMEOUT" "ENVIRONMENT")
  if(NOT fault_TIMEOUT)
    set(fault_TIMEOUT 180)
  endif()
  # Sanitizers keep freed memory in quarantine: memory checks know it.
  if(TESSARY_SANITIZERS)
    set(sanitized 1)
  else()
    set(sanitized 0)
  endif()
  get_filename_component(module ${script} NAME_WE)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${script} classes REGEX "^class [A-Za-z0-9_]+\\(")
  list(GET classes 0 class_line)
  string(REGEX REPLACE "^class ([A-Za-z0-9_]+)\\(.*" "\\1" class "${class_line}")
  add_python_tests(PREFIX faults.${folder} MODULE ${module} CLASS ${class} TIMEOUT ${fault_TIMEOUT}
    ENVIRONMENT
      "TESSARY_BINARY=$<TARGET_FILE:tessary>"
      "TESSARY_SANITIZED=${sanitized}"
      "PYTHONDONTWRITEBYTECODE=1"
      "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/e2e:${PROJECT_SOURCE_DIR}/tests/faults/support"
      ${fault_ENVIRONMENT})
endfunction()

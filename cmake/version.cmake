# Writes OUTPUT with the release version RELEASE and the git description of
# SOURCE ("RELEASE (git DESCRIPTION)", or RELEASE alone outside git),
# rewriting it only when it changed; tallyrun reports it as the build's
# version.
execute_process(COMMAND git -C "${SOURCE}" describe --always --dirty --tags
                OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR description STREQUAL "")
  set(description "${RELEASE}")
else()
  set(description "${RELEASE} (git ${description})")
endif()
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL "${description}\n")
  file(WRITE "${OUTPUT}" "${description}\n")
endif()

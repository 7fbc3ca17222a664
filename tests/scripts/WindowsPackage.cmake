# The zip that scripts/package makes for Windows, as an operator meets it:
# one folder with ashgrove-config.exe, the schemas, the samples and a text
# for Windows operators, and nothing else. Unpacked, the program runs under
# wine from an empty folder (and from its own, as the text says): it says
# its version, checks the zip's sample, refuses what the server would, and
# makes the very schema the zip holds.
# Usage: cmake -DEMULATOR=wine -DZIP=... -DVERSION=... -DWORK=... -P WindowsPackage.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked ${WORK}/empty)
if(NOT EXISTS ${ZIP})
  message(FATAL_ERROR "no package ${ZIP}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK}/unpacked
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZIP} cannot be unpacked")
endif()

set(folder ashgrove-config-${VERSION}-windows-x64)
file(GLOB_RECURSE files RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
list(SORT files)
set(expected README.txt ashgrove-config.exe cluster.example.json cluster.schema.json config.json
    config.schema.json)
list(TRANSFORM expected PREPEND ${folder}/)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds ${files}, not ${expected}")
endif()
set(unpacked ${WORK}/unpacked/${folder})

function(expect where status pattern)
  execute_process(COMMAND ${EMULATOR} ${unpacked}/ashgrove-config.exe ${ARGN}
    WORKING_DIRECTORY ${where} RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT got EQUAL status OR NOT "${out}${err}" MATCHES "${pattern}")
    message(SEND_ERROR "'ashgrove-config.exe ${ARGN}' in ${where}: status ${got}, expected ${status} and '${pattern}'\n--- stdout:\n${out}\n--- stderr:\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

expect(${WORK}/empty 0 "^ashgrove-config ${VERSION}\n$" --version)
expect(${WORK}/empty 0 "config.json: the server would load this file" check ${unpacked}/config.json)
file(WRITE ${WORK}/refused.json "{\n  \"wildDinosAffected\": 1\n}\n")
expect(${WORK}/empty 1 "refused.json:2:24: error: " check ${WORK}/refused.json)
expect(${unpacked} 0 "^config.json: the server would load this file" check config.json)
expect(${unpacked} 0 "" schema)
file(READ ${unpacked}/config.schema.json schema)
if(NOT OUT STREQUAL schema)
  message(SEND_ERROR "the zip's config.schema.json is not the schema its program makes")
endif()
file(READ ${unpacked}/README.txt readme)
if(NOT readme MATCHES "ashgrove-config.exe deploy")
  message(SEND_ERROR "README.txt says nothing of deploying")
endif()
file(REMOVE_RECURSE ${WORK})

# The .deb that scripts/package makes, as an operator meets it on Debian 12:
# lintian finds no error in it; it holds the tool, the schemas, the samples,
# the manual page and Debian's copyright and changelog, under /usr; its
# dependencies were read from the binary; `apt-get install ./FILE` installs
# it, the installed tool checks a file, and removing it leaves nothing
# behind. Installing needs root, and a machine without the package: where
# either is missing, the install is skipped, with the reason.
# Usage: cmake -DDEB=... -DVERSION=... -DSOURCE=... -DWORK=... -P DebianPackage.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(NOT EXISTS ${DEB})
  message(FATAL_ERROR "no package ${DEB}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(STATUS ${status} PARENT_SCOPE)
  set(OUT "${out}" PARENT_SCOPE)
  set(ERR "${err}" PARENT_SCOPE)
endfunction()

function(expect what)
  if(NOT (${ARGN}))
    message(SEND_ERROR "${what}\n--- stdout:\n${OUT}\n--- stderr:\n${ERR}")
  endif()
endfunction()

# Debian's judgement of it: errors fail, warnings are shown.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian not found: install the Debian package lintian (scripts/install-deps package)")
endif()
run(${LINTIAN} --fail-on error --tag-display-limit 0 ${DEB})
message(STATUS "lintian:\n${OUT}")
expect("lintian finds errors in ${DEB}" STATUS EQUAL 0)

run(dpkg-deb --show "--showformat=\${Package} \${Version} \${Architecture}\n\${Depends}\n" ${DEB})
expect("its name and version" OUT MATCHES "^ashgrove-config ${VERSION} amd64\n")
# What dpkg-shlibdeps read from the binary: the C and C++ runtimes, and
# the formatting library it links.
foreach(library "libc6 \\(>= [0-9.]+\\)" "libstdc\\+\\+6 \\(>= [0-9]+\\)" "libfmt9 \\(>= ")
  expect("its dependencies name ${library}" OUT MATCHES "\n(.*, )?${library}")
endforeach()

set(shipped
  ./usr/bin/ashgrove-config
  ./usr/share/ashgrove/cluster.example.json
  ./usr/share/ashgrove/cluster.schema.json
  ./usr/share/ashgrove/config.json
  ./usr/share/ashgrove/config.schema.json
  ./usr/share/doc/ashgrove-config/changelog.gz
  ./usr/share/doc/ashgrove-config/copyright
  ./usr/share/man/man1/ashgrove-config.1.gz)
run(sh -c "dpkg-deb --fsys-tarfile '${DEB}' | tar -t")
string(REGEX MATCHALL "[^\n]*[^/\n]\n" files "${OUT}")
string(REPLACE "\n" "" files "${files}")
list(SORT files)
expect("it holds exactly the tool and its files: ${files}" files STREQUAL shipped)

# The manual page: a synopsis with every form of the command, and each
# command's text under its name, as --help gives them.
run(sh -c "dpkg-deb --fsys-tarfile '${DEB}' | tar -xO ./usr/share/man/man1/ashgrove-config.1.gz | gzip -d")
string(REGEX MATCH "\n\\.SH SYNOPSIS\n(.*)\n\\.SH DESCRIPTION\n" synopsis "${OUT}")
string(REGEX MATCHALL "\\.B ashgrove-config\n[^\n]*" forms "${CMAKE_MATCH_1}")
list(LENGTH forms count)
expect("the manual page's synopsis has the five forms of --help: ${forms}" count EQUAL 5)
foreach(form check reload deploy schema --version)
  expect("the manual page's synopsis has the form ${form}: ${forms}" forms MATCHES "\n[^;]*${form}")
endforeach()
foreach(command check reload deploy schema)
  expect("the manual page has the text of ${command}" OUT MATCHES "\n\\.TP\n${command}\n")
endforeach()

run(id -u)
if(NOT OUT STREQUAL "0\n")
  message(STATUS "skipped: installing ${DEB} needs root")
  return()
endif()
run(dpkg-query --show "--showformat=\${db:Status-Status}" ashgrove-config)
if(OUT STREQUAL "installed")
  message(STATUS "skipped: ashgrove-config is installed on this machine already; the test installs and removes its own")
  return()
endif()

# As an operator installs it. The lock is waited for: another install may
# be under way.
set(ENV{DEBIAN_FRONTEND} noninteractive)
run(apt-get install -y -o DPkg::Lock::Timeout=120 ${DEB})
expect("apt-get install ${DEB}" STATUS EQUAL 0)
run(dpkg-query --show "--showformat=\${db:Status-Status} \${Version}" ashgrove-config)
expect("installed as ashgrove-config ${VERSION}" OUT STREQUAL "installed ${VERSION}")

run(ashgrove-config --version)
expect("the installed tool on the PATH: --version" OUT STREQUAL "ashgrove-config ${VERSION}\n")
run(/usr/bin/ashgrove-config check /usr/share/ashgrove/config.json)
expect("the installed tool checks the installed sample" STATUS EQUAL 0 AND OUT MATCHES "config.json: the server would load this file")
file(WRITE ${WORK}/refused.json "{\n  \"wildDinosAffected\": 1\n}\n")
run(/usr/bin/ashgrove-config check ${WORK}/refused.json)
expect("the installed tool refuses what the server would" STATUS EQUAL 1 AND OUT MATCHES "refused.json:2:24: error: ")
foreach(file config.schema.json cluster.schema.json config.json cluster.example.json)
  file(SHA256 /usr/share/ashgrove/${file} installed_hash)
  file(SHA256 ${SOURCE}/config/${file} source_hash)
  expect("/usr/share/ashgrove/${file} is config/${file}" installed_hash STREQUAL source_hash)
endforeach()
run(/usr/bin/ashgrove-config schema)
file(READ /usr/share/ashgrove/config.schema.json schema)
expect("the installed schema is the one the installed tool makes" OUT STREQUAL schema)

run(apt-get remove --purge -y -o DPkg::Lock::Timeout=120 ashgrove-config)
expect("apt-get remove --purge ashgrove-config" STATUS EQUAL 0)
run(dpkg-query --show "--showformat=\${db:Status-Status}" ashgrove-config)
expect("removed, it is no longer installed: ${OUT}" NOT OUT STREQUAL "installed")
foreach(file IN LISTS shipped ITEMS ./usr/share/ashgrove ./usr/share/doc/ashgrove-config)
  string(SUBSTRING ${file} 1 -1 path)
  expect("${path} is left behind" NOT EXISTS ${path})
endforeach()
message(STATUS "${DEB}: installed with apt-get, its tool checked files, removed with nothing left")
file(REMOVE_RECURSE ${WORK})

# Makes the folder to copy to a Windows PC: the program with every DLL it
# loads that Windows itself does not have, the Qt plugins it loads by name,
# and Qt's Chinese translations in translations/. The DLLs are found by
# walking the imports (objdump -p) of the program, of the plugins and of
# every DLL found, in the given folders (Qt's and the compiler's); an import
# found in none of them is one of Windows' own. The folder is made anew, so
# it holds nothing else. Every program and DLL is stripped of its symbols
# (the compiler's DLLs come with theirs), which more than halves the folder.
# Run as a script:
#   cmake -DPROGRAM=kqinterface.exe -DPLUGINS=platforms/qwindows.dll,...
#         -DPLUGIN_DIR=<Qt's plugins> -DSEARCH=<dir>,<dir> -DOBJDUMP=<objdump>
#         -DSTRIP=<strip> -DTRANSLATIONS=<qtbase_zh_CN.qm>
#         -DDESTINATION=<folder> -P DeployWindows.cmake
# (lists separated by commas, which no build command splits)
cmake_minimum_required(VERSION 3.25)
foreach(required PROGRAM PLUGINS PLUGIN_DIR SEARCH OBJDUMP STRIP TRANSLATIONS DESTINATION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "DeployWindows.cmake: ${required} is not set")
  endif()
endforeach()
string(REPLACE "," ";" PLUGINS "${PLUGINS}")
string(REPLACE "," ";" SEARCH "${SEARCH}")

# The names of the DLLs `binary` imports.
function(imports_of binary out)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "DeployWindows.cmake: ${OBJDUMP} -p ${binary} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  list(TRANSFORM lines REPLACE "^DLL Name: " "")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

# The DLLs of the search folders by lower-case name (the case of a DLL name
# does not matter on Windows), the first folder's winning: dll_<name> is
# the file. A name without a file is one of Windows' own DLLs.
foreach(dir ${SEARCH})
  file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
  foreach(dll ${dlls})
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" name)
    if(NOT DEFINED dll_${name})
      set(dll_${name} "${dll}")
    endif()
  endforeach()
endforeach()

file(REMOVE_RECURSE "${DESTINATION}")
file(COPY "${PROGRAM}" DESTINATION "${DESTINATION}")
set(pending "${PROGRAM}")
foreach(plugin ${PLUGINS})
  get_filename_component(folder "${plugin}" DIRECTORY)
  file(COPY "${PLUGIN_DIR}/${plugin}" DESTINATION "${DESTINATION}/${folder}")
  list(APPEND pending "${PLUGIN_DIR}/${plugin}")
endforeach()

set(seen "")
set(shipped "")
while(pending)
  list(POP_FRONT pending binary)
  imports_of("${binary}" names)
  foreach(name ${names})
    string(TOLOWER "${name}" key)
    if(key IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${key}")
    if(DEFINED dll_${key})
      file(COPY "${dll_${key}}" DESTINATION "${DESTINATION}")
      list(APPEND shipped "${name}")
      list(APPEND pending "${dll_${key}}")
    endif()
  endforeach()
endwhile()
file(GLOB_RECURSE deployed LIST_DIRECTORIES false "${DESTINATION}/*.exe" "${DESTINATION}/*.dll")
foreach(file ${deployed})
  execute_process(COMMAND ${STRIP} --strip-unneeded ${file} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "DeployWindows.cmake: ${STRIP} ${file} failed")
  endif()
endforeach()
file(COPY "${TRANSLATIONS}" DESTINATION "${DESTINATION}/translations")
list(SORT shipped CASE INSENSITIVE)
get_filename_component(translations_name "${TRANSLATIONS}" NAME)
list(APPEND shipped ${PLUGINS} translations/${translations_name})
list(JOIN shipped ", " shipped_text)
message(STATUS "Deployed ${DESTINATION}: ${shipped_text}")

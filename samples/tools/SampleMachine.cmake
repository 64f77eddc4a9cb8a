# Helpers that build the artefacts of a sample machine from readable sources. Each adds its
# output to the target sample_machines.
set(EVTKIT_SAMPLE_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(EVTKIT_REG_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures/registry/reg_fixtures.py)
find_program(EVTKIT_HIVEXSH hivexsh REQUIRED)
find_program(EVTKIT_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# A registry hive made from a .reg export (5.00 form): an empty hive of our own, filled by
# hivexsh with the export's keys and values.
function(evtkit_sample_hive target reg_file out_path)
  get_filename_component(reg_file ${reg_file} ABSOLUTE)
  get_filename_component(out_dir ${out_path} DIRECTORY)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.d)
  add_custom_command(OUTPUT ${out_path}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${out_dir}
    COMMAND ${EVTKIT_SYSTEM_PYTHON} ${EVTKIT_REG_FIXTURES} ${reg_file} --hivexsh ${work}/fill.hivexsh ${out_path}
    COMMAND sample_empty_hive ${work}/start.hive
    COMMAND ${EVTKIT_HIVEXSH} -w -f ${work}/fill.hivexsh ${work}/start.hive
    DEPENDS ${reg_file} ${EVTKIT_REG_FIXTURES} sample_empty_hive
    COMMENT "Building registry hive ${out_path}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out_path})
  add_dependencies(sample_machines ${target})
endfunction()

# An event log file made from a log description (JSON) by make_sample_log.
function(evtkit_sample_log target json_file out_path)
  get_filename_component(json_file ${json_file} ABSOLUTE)
  get_filename_component(out_dir ${out_path} DIRECTORY)
  add_custom_command(OUTPUT ${out_path}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND make_sample_log ${json_file} ${out_path}
    DEPENDS ${json_file} make_sample_log
    COMMENT "Building event log ${out_path}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out_path})
  add_dependencies(sample_machines ${target})
endfunction()

# A message module of a sample machine (see evtkit_add_message_dll).
function(evtkit_sample_message_module target mc_file out_path)
  evtkit_add_message_dll(${target} ${mc_file} ${out_path} ${ARGN})
  add_dependencies(sample_machines ${target})
endfunction()

# A provider module of a sample machine, laid out as Windows 10 lays out its modules: the
# instrumentation manifest MANIFEST compiled by our manifest compiler into the WEVT_TEMPLATE
# resource, its strings into message tables through windmc.
#   MUN path            the compiled manifest goes into this resource file
#                       (SystemResources\<name>.mun) instead of the module itself
#   BASE_LANGUAGES ...  the cultures whose message tables the module itself keeps
#   LANGUAGE_FILES ...  the cultures that get a language file <folder>\<culture>\<name>.mui
# The compiler's listing of what the manifest defines goes to <target>.d/listing.txt.
set(EVTKIT_MANIFEST_COMPILER ${CMAKE_SOURCE_DIR}/samples/tools/compile_manifest.py)
function(evtkit_sample_provider_module target manifest out_path)
  cmake_parse_arguments(ARG "" "MUN" "BASE_LANGUAGES;LANGUAGE_FILES" ${ARGN})
  set(tools x86_64-w64-mingw32)
  find_program(EVTKIT_SAMPLE_WINDMC ${tools}-windmc REQUIRED)
  find_program(EVTKIT_SAMPLE_WINDRES ${tools}-windres REQUIRED)
  find_program(EVTKIT_SAMPLE_LD ${tools}-ld REQUIRED)
  set(language_ids_en-US 0x9 0x409)
  set(language_ids_de-DE 0x7 0x407)
  get_filename_component(manifest ${manifest} ABSOLUTE)
  get_filename_component(out_dir ${out_path} DIRECTORY)
  get_filename_component(out_name ${out_path} NAME)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.d)
  file(MAKE_DIRECTORY ${work})
  set(windres ${EVTKIT_SAMPLE_WINDRES} --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E
      --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED -F pe-x86-64 -O coff)

  # One resource script per file: the module, its .mun, each language file.
  function(message_table_lines culture out_var)
    list(GET language_ids_${culture} 0 primary)
    list(GET language_ids_${culture} 1 lcid)
    string(SUBSTRING ${lcid} 2 -1 digits)
    string(TOUPPER ${digits} digits)
    set(${out_var} "LANGUAGE ${primary}, 0x1\n1 MESSAGETABLE \"MSG00${digits}.bin\"\n" PARENT_SCOPE)
  endfunction()
  set(manifest_lines "LANGUAGE 0x9, 0x1\n1 WEVT_TEMPLATE \"manifest.bin\"\n")
  set(base_script "")
  if(NOT ARG_MUN)
    string(APPEND base_script ${manifest_lines})
  endif()
  foreach(culture ${ARG_BASE_LANGUAGES})
    message_table_lines(${culture} lines)
    string(APPEND base_script ${lines})
  endforeach()
  if(base_script STREQUAL "")
    # The module keeps its code and no resources of these kinds; it names itself.
    set(base_script "1 RCDATA { \"${out_name}\\0\" }\n")
  endif()
  file(WRITE ${work}/module.rc ${base_script})
  set(outputs ${out_path})
  set(link_steps
    COMMAND ${windres} -i module.rc -o module.o
    COMMAND ${EVTKIT_SAMPLE_LD} --dll -e 0 -s --no-insert-timestamp -o ${out_path} module.o)
  if(ARG_MUN)
    get_filename_component(mun_dir ${ARG_MUN} DIRECTORY)
    file(WRITE ${work}/mun.rc ${manifest_lines})
    list(APPEND outputs ${ARG_MUN})
    list(APPEND link_steps
      COMMAND ${CMAKE_COMMAND} -E make_directory ${mun_dir}
      COMMAND ${windres} -i mun.rc -o mun.o
      COMMAND ${EVTKIT_SAMPLE_LD} --dll -e 0 -s --no-insert-timestamp -o ${ARG_MUN} mun.o)
  endif()
  foreach(culture ${ARG_LANGUAGE_FILES})
    message_table_lines(${culture} lines)
    file(WRITE ${work}/${culture}.rc ${lines})
    set(mui ${out_dir}/${culture}/${out_name}.mui)
    list(APPEND outputs ${mui})
    list(APPEND link_steps
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/${culture}
      COMMAND ${windres} -i ${culture}.rc -o ${culture}.o
      COMMAND ${EVTKIT_SAMPLE_LD} --dll -e 0 -s --no-insert-timestamp -o ${mui} ${culture}.o)
  endforeach()
  add_custom_command(OUTPUT ${outputs} ${work}/listing.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${EVTKIT_SYSTEM_PYTHON} ${EVTKIT_MANIFEST_COMPILER} ${manifest} --binary manifest.bin --mc manifest_lf.mc
            --listing listing.txt
    COMMAND ${CMAKE_COMMAND} -DIN=manifest_lf.mc -DOUT=messages.mc -P ${EVTKIT_HELPERS_DIR}/CrlfText.cmake
    COMMAND ${EVTKIT_SAMPLE_WINDMC} -U -C 65001 -r . -h . messages.mc
    ${link_steps}
    WORKING_DIRECTORY ${work}
    DEPENDS ${manifest} ${EVTKIT_MANIFEST_COMPILER} ${EVTKIT_HELPERS_DIR}/CrlfText.cmake
    COMMENT "Building provider module ${out_path}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
  add_dependencies(sample_machines ${target})
endfunction()

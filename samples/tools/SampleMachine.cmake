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

# The manual page vantle(1) and the tool's bash completion, written after the tool is linked from
# its own answers (scripts/command-docs): its top-level usage and each command's help come from the
# one command table, so neither file is a second list of commands. install-bundle installs both.
# The sanitizer and fuzz builds make neither: they install nothing, and a tool built for them
# would run under their runtimes in the middle of the build.
set(VANTLE_MANUAL_PAGE "${CMAKE_BINARY_DIR}/share/man/man1/vantle.1")
set(VANTLE_BASH_COMPLETION "${CMAKE_BINARY_DIR}/share/bash-completion/completions/vantle")
if(NOT VANTLE_SANITIZE AND NOT VANTLE_FUZZ)
  add_custom_command(OUTPUT "${VANTLE_MANUAL_PAGE}" "${VANTLE_BASH_COMPLETION}"
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/command-docs" "$<TARGET_FILE:vantle>" "${VANTLE_MANUAL_PAGE}" "${VANTLE_BASH_COMPLETION}"
    DEPENDS vantle "${PROJECT_SOURCE_DIR}/scripts/command-docs"
    COMMENT "Writing vantle(1) and the bash completion from the tool's command table"
    VERBATIM)
  add_custom_target(VantleCommandDocs ALL DEPENDS "${VANTLE_MANUAL_PAGE}" "${VANTLE_BASH_COMPLETION}")
endif()

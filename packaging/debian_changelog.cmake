# Turns CHANGES.md into the Debian changelog format that lintian parses in a native
# package's changelog.gz. Usage: cmake -DINPUT=CHANGES.md -DOUTPUT=changelog
#   -DPACKAGE=brivane -DVERSION=x.y -DMAINTAINER="Name <mail>" -P debian_changelog.cmake
# Releases are "## VERSION (YYYY-MM-DD)", sections "### Title", items "- text" with
# continuation lines indented by two spaces; anything else is the file's own prose.

# Debian wants the day of the week in the date, and dates have no other source here.
# Sakamoto's rule; 0 is Sunday.
function(weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR number "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${number} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The trailer line that closes the release dated year-month-day.
function(trailer year month day out)
  weekday(${year} ${month} ${day} name)
  math(EXPR index "${month} - 1")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${index} month_name)
  math(EXPR day "${day}")  # no leading zero
  set(${out} "\n -- ${MAINTAINER}  ${name}, ${day} ${month_name} ${year} 00:00:00 +0000\n" PARENT_SCOPE)
endfunction()

file(STRINGS "${INPUT}" lines)
set(text "")
set(closing "")
set(first_version "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    if(first_version STREQUAL "")
      set(first_version "${CMAKE_MATCH_1}")
    endif()
    string(APPEND text "${closing}${PACKAGE} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    trailer(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} trailer_line)
    set(closing "${trailer_line}\n")
  elseif(line MATCHES "^### (.+)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}:\n")
  elseif(line MATCHES "^- (.+)$")
    string(APPEND text "    - ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.+)$")
    string(APPEND text "      ${CMAKE_MATCH_1}\n")
  endif()
endforeach()

# A package whose changelog names another version would tell its users the wrong story.
if(NOT first_version STREQUAL VERSION)
  message(FATAL_ERROR "${INPUT}: the newest release is '${first_version}', the project is ${VERSION}")
endif()
file(WRITE "${OUTPUT}" "${text}${trailer_line}")

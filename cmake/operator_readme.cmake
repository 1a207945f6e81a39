# Writes README-full.txt for the Windows zip: the sections of README.md that
# an operator needs (the users' commands, the bot's configuration and output,
# the world server, the avatar client), as UTF-8 text with a byte order mark
# (so that Notepad reads it as UTF-8) and CR LF line ends. The build and
# development sections stay out: the zip holds no source tree.
#   cmake -DSOURCE=README.md -DOUTPUT=README-full.txt -DVERSION=0.1.0 -P operator_readme.cmake
set(kept_headings
    "Users' commands and their rights"
    "Configuration"
    "Output"
    "The local world: `tintbeacon-world`"
    "Joining yourself: `tintbeacon-avatar`")

file(READ "${SOURCE}" text)
string(REPLACE "\r\n" "\n" text "${text}")
set(title "Tintbeacon ${VERSION}: the operator's reference")
string(LENGTH "${title}" title_length)
string(REPEAT "=" ${title_length} underline)
set(out "${title}\n${underline}\n\n")
string(APPEND out "The sections of the project's README.md about running the programs, as\n")
string(APPEND out "Markdown text. Paths such as build/tintbeacon-world are, in this zip,\n")
string(APPEND out "C:\\Tintbeacon\\tintbeacon-world.exe; what differs on Windows is told\n")
string(APPEND out "where it differs.\n")
set(found)
# Each "## " heading starts a section that runs to the next one.
string(FIND "${text}" "\n## " at)
while(NOT at EQUAL -1)
  math(EXPR start "${at} + 1")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(SUBSTRING "${text}" 1 -1 after)
  string(FIND "${after}" "\n## " next)
  if(next EQUAL -1)
    set(section "${text}")
  else()
    math(EXPR length "${next} + 1")
    string(SUBSTRING "${text}" 0 ${length} section)
  endif()
  string(FIND "${section}" "\n" heading_end)
  math(EXPR heading_length "${heading_end} - 3")
  string(SUBSTRING "${section}" 3 ${heading_length} heading)
  string(STRIP "${heading}" heading)
  list(FIND kept_headings "${heading}" kept)
  if(NOT kept EQUAL -1)
    string(APPEND out "\n\n${section}")
    list(APPEND found "${heading}")
  endif()
  if(next EQUAL -1)
    set(at -1)
  else()
    math(EXPR at "${next} + 1")
  endif()
endwhile()
# A heading renamed in README.md must not silently drop its section.
foreach(heading IN LISTS kept_headings)
  list(FIND found "${heading}" seen)
  if(seen EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"## ${heading}\" for README-full.txt")
  endif()
endforeach()
string(REGEX REPLACE "\n+$" "\n" out "${out}")
string(REPLACE "\n" "\r\n" out "${out}")
string(ASCII 239 187 191 bom)
file(WRITE "${OUTPUT}" "${bom}${out}")

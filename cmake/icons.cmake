# The application icon rendered from its SVG at the sizes desktops, the window and the browser
# extension ask for, with rsvg-convert (Debian: librsvg2-bin; Homebrew: librsvg).
set(TOVRIN_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icons/tovrin.svg)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

# tovrin_render_icon(<size> <output variable> [<folder>]): the rule for one size, in the calling
# folder's build folder (or <folder>).
function(tovrin_render_icon size out)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size})
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  endif()
  set(png ${folder}/tovrin-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TOVRIN_ICON_SVG}
    DEPENDS ${TOVRIN_ICON_SVG} VERBATIM)
  set(${out} ${png} PARENT_SCOPE)
endfunction()

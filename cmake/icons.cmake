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

# tovrin_build_icns(<output variable>): the rule for the macOS bundle's tovrin.icns, in the calling
# folder's build folder. png2icns (Debian: icnsutils; Homebrew: libicns) makes it, so that the very
# rule a Mac runs is also built and checked on Linux; a Mac without it falls back to the system's
# iconutil. Empty where neither is at hand.
find_program(PNG2ICNS png2icns)
function(tovrin_build_icns out)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/icns)
  set(icns ${CMAKE_CURRENT_BINARY_DIR}/tovrin.icns)
  set(render "")
  set(pngs "")
  if(PNG2ICNS)
    # The sizes an .icns has types for; png2icns picks the type from each image's size.
    foreach(size 16 32 48 128 256 512 1024)
      tovrin_render_icon(${size} png ${folder})
      list(APPEND pngs ${png})
    endforeach()
    set(pack COMMAND ${PNG2ICNS} ${icns} ${pngs})
  elseif(APPLE)
    # iconutil wants a folder named *.iconset, with names that give the sizes.
    set(folder ${folder}/tovrin.iconset)
    foreach(size 16 32 128 256 512)
      math(EXPR double "${size} * 2")
      list(APPEND render
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${folder}/icon_${size}x${size}.png
                ${TOVRIN_ICON_SVG}
        COMMAND ${RSVG_CONVERT} -w ${double} -h ${double}
                -o ${folder}/icon_${size}x${size}@2x.png ${TOVRIN_ICON_SVG})
    endforeach()
    set(pack COMMAND iconutil -c icns -o ${icns} ${folder})
  else()
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  add_custom_command(OUTPUT ${icns}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    ${render} ${pack}
    DEPENDS ${TOVRIN_ICON_SVG} ${pngs} VERBATIM)
  set(${out} ${icns} PARENT_SCOPE)
endfunction()

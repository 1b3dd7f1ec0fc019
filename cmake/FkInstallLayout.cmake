# Where `cmake --install` puts Framekeep, below any prefix (GNUInstallDirs):
#   FK_INSTALL_PROGRAMDIR   lib/framekeep          FKeep and config side by side, as FKeep
#                                                  expects; a command called `config` stays
#                                                  off the PATH
#   CMAKE_INSTALL_BINDIR    bin                    fkeep, fkeep-config: links to the two
#   FK_INSTALL_HELPDIR      share/framekeep/help   the HTML help (programs must not need
#                                                  anything in share/doc, which may be left out)
# The programs know the help folder and their launcher by paths relative to their own
# folder (FK_HELP_FROM_PROGRAM, FK_LAUNCHER_FROM_PROGRAM), so the installed tree can move.
include(GNUInstallDirs)
set(FK_INSTALL_PROGRAMDIR "lib/framekeep" CACHE STRING
    "Folder of FKeep and config, relative to the install prefix")
set(FK_INSTALL_HELPDIR "${CMAKE_INSTALL_DATADIR}/framekeep/help" CACHE STRING
    "Folder of the HTML help, relative to the install prefix")

foreach(dir FK_INSTALL_PROGRAMDIR FK_INSTALL_HELPDIR CMAKE_INSTALL_BINDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix, not ${${dir}}")
  endif()
endforeach()

# fk_relative_install_path(<var> <from> <to>): folder or file `to` as seen from folder
# `from`, both below the prefix.
function(fk_relative_install_path var from to)
  file(RELATIVE_PATH relative "/prefix/${from}" "/prefix/${to}")
  set(${var} "${relative}" PARENT_SCOPE)
endfunction()
fk_relative_install_path(FK_HELP_FROM_PROGRAM "${FK_INSTALL_PROGRAMDIR}" "${FK_INSTALL_HELPDIR}")
fk_relative_install_path(FK_LAUNCHER_FROM_PROGRAM "${FK_INSTALL_PROGRAMDIR}"
                         "${CMAKE_INSTALL_BINDIR}/fkeep")
fk_relative_install_path(FK_PROGRAM_FROM_BIN "${CMAKE_INSTALL_BINDIR}" "${FK_INSTALL_PROGRAMDIR}")

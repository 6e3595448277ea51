# Run by cmake --install twice, first before anything is installed
# (PAKLIST_RECORD_STEP "begin") and then after (PAKLIST_RECORD_STEP "end"),
# to append to PAKLIST_INSTALLED the files this install wrote and the folders
# it created, for cmake/uninstall.cmake.in. CMake's own install_manifest.txt
# will not do: cpack runs the same install into its staging folder and
# rewrites that file with the package's paths, which dpkg owns once the
# package is installed. cpack's runs are therefore not recorded.
if(PAKLIST_RECORD_STEP STREQUAL "begin")
  set(paklist_record ON)
  # cpack stages into DESTDIR for a Debian package, and into the prefix
  # itself for a ZIP.
  if("$ENV{DESTDIR}" MATCHES "/_CPack_Packages/" OR CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
    set(paklist_record OFF)
  endif()
  set(paklist_created_folders)
  if(paklist_record)
    foreach(folder IN LISTS PAKLIST_INSTALL_FOLDERS)
      # "." is the prefix itself, where a Windows install puts everything.
      if(folder STREQUAL ".")
        set(folder "${CMAKE_INSTALL_PREFIX}")
      elseif(NOT IS_ABSOLUTE "${folder}")
        set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
      endif()
      set(folder "$ENV{DESTDIR}${folder}")
      # Every folder from this one up that does not exist yet is made now.
      while(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
        list(APPEND paklist_created_folders "${folder}")
        get_filename_component(parent "${folder}" DIRECTORY)
        if(parent STREQUAL folder)
          break()
        endif()
        set(folder "${parent}")
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES paklist_created_folders)
  endif()
elseif(PAKLIST_RECORD_STEP STREQUAL "end" AND paklist_record)
  set(lines)
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(APPEND lines "file $ENV{DESTDIR}${file}\n")
  endforeach()
  foreach(folder IN LISTS paklist_created_folders)
    string(APPEND lines "folder ${folder}\n")
  endforeach()
  # Appended, so that installs to several places are all undone.
  file(APPEND "${PAKLIST_INSTALLED}" "${lines}")
endif()

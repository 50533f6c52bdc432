# The product's resources, included by Source/CMakeLists.txt:
#   CorvanaResources            the compiled trees "/ag" (forms, pictures,
#                               fonts, licence pages) and "/loc" (translations)
#   corvana_external_resources  external_resources.rcc in the build folder:
#                               slides, slideshow translations, sounds and the
#                               language form
# Pictures and sounds are made at build time by ArtGenerator (and oggenc);
# translations by lrelease. The fonts are Debian's DejaVu files, unchanged,
# under the names the product registers, with their licence beside them.

find_package(Qt5 5.15 REQUIRED COMPONENTS LinguistTools)
find_program(OGGENC_EXECUTABLE oggenc REQUIRED)

set(corvana_resources_dir ${PROJECT_SOURCE_DIR}/resources)
set(corvana_art_dir ${CMAKE_CURRENT_BINARY_DIR}/art)

add_executable(ArtGenerator ${corvana_resources_dir}/art/ArtGenerator.cpp)
target_link_libraries(ArtGenerator PRIVATE Qt5::Gui)

set(corvana_pictures
    control_dialog_background.png control_dialog_frame.png control_dialog_titlebar.png
    btn_small_off.png btn_small_over.png btn_small_down.png btn_small_disabled.png
    checkbox_empty.png checkbox_empty_over.png checkbox_empty_down.png checkbox_empty_disabled.png
    checkbox_checked.png checkbox_checked_over.png checkbox_checked_down.png checkbox_checked_disabled.png
    control_progressbar_frame.png control_progressbar_empty.png
    redProgressBar.png yellowProgressBar.png greenProgressBar.png blueProgressBar.png
    control_progressbar_red_lead.png control_progressbar_yellow_lead.png
    control_progressbar_green_lead.png control_progressbar_blue_lead.png
    control_progressbar_highlight.png yellowProgressArrow.png greenProgressArrow.png
    stage1.png stage2.png stage3.png stage_complete.png
    ag.png splash.png
    back_main.png back_eula.png control_text.png back_unavailable.png back_launcher.png
    btn_next_off.png btn_next_over.png btn_next_down.png btn_next_disabled.png
    btn_prev_off.png btn_prev_over.png btn_prev_down.png btn_prev_disabled.png
    btn_large_off.png btn_large_over.png btn_large_down.png btn_large_disabled.png
    frame-with-dropshadow.png small-logo2.png frame_overlay.png
    Control_PCOS.png Control_PCOS_WithMute.png Control_MACOS.png Control_MACOS_WithMute.png
    btn_close_off.png btn_close_over.png btn_close_down.png btn_close_disabled.png
    btn_min_off.png btn_min_over.png btn_min_down.png btn_min_disabled.png
    btn_soundon_off.png btn_soundon_over.png btn_soundon_down.png btn_soundon_disabled.png
    btn_soundoff_off.png btn_soundoff_over.png btn_soundoff_down.png btn_soundoff_disabled.png)
set(corvana_slides slide01.png slide02.png slide03.png)
set(corvana_wav_sounds Hover.wav PageLink.wav ExternalLink.wav Startup.wav Eula.wav BeginInstall.wav
    InstallComplete.wav)
set(corvana_art_outputs)
foreach(name IN LISTS corvana_pictures corvana_slides corvana_wav_sounds)
    list(APPEND corvana_art_outputs ${corvana_art_dir}/${name})
endforeach()
list(APPEND corvana_art_outputs ${corvana_art_dir}/InstallFailed-source.wav
    ${corvana_art_dir}/InstallLoop-source.wav)
# The generator is built like everything else, sanitizers included; its
# fontconfig-free drawing leaks nothing, but Qt's own statics may look so.
add_custom_command(OUTPUT ${corvana_art_outputs}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:ArtGenerator> ${corvana_art_dir}
    DEPENDS ArtGenerator
    COMMENT "Drawing the product's pictures and sounds")
foreach(sound InstallFailed InstallLoop)
    add_custom_command(OUTPUT ${corvana_art_dir}/${sound}.ogg
        COMMAND ${OGGENC_EXECUTABLE} --quiet --quality 3 --serial 1
                -o ${corvana_art_dir}/${sound}.ogg ${corvana_art_dir}/${sound}-source.wav
        DEPENDS ${corvana_art_dir}/${sound}-source.wav)
endforeach()

# Translations: "/loc/<ll_CC>.qm" and the slideshow's "slideshow_<ll_CC>.qm".
set(corvana_locales en_US de_DE ko_KR zh_TW)
set(corvana_ts_files)
foreach(locale IN LISTS corvana_locales)
    list(APPEND corvana_ts_files ${corvana_resources_dir}/translations/${locale}.ts
        ${corvana_resources_dir}/translations/slideshow_${locale}.ts)
endforeach()
set_source_files_properties(${corvana_ts_files} PROPERTIES OUTPUT_LOCATION ${CMAKE_CURRENT_BINARY_DIR}/loc)
qt5_add_translation(corvana_qm_files ${corvana_ts_files})

# The interface's tables (not the slideshow's, whose texts are keys) hold
# every text of the sources (the interface's and the engine's) and forms:
#   cmake --build <build folder> --target corvana_update_translations
# adds the new texts, unfinished, and drops those the sources no longer
# have; the test "TranslationTables" fails while one is untranslated.
set(corvana_interface_ts_files)
foreach(locale IN LISTS corvana_locales)
    list(APPEND corvana_interface_ts_files ${corvana_resources_dir}/translations/${locale}.ts)
endforeach()
get_target_property(corvana_lupdate Qt5::lupdate LOCATION)
set(CORVANA_LUPDATE ${corvana_lupdate} CACHE INTERNAL "")
set(CORVANA_INTERFACE_TS_FILES ${corvana_interface_ts_files} CACHE INTERNAL "")
add_custom_target(corvana_update_translations
    COMMAND Qt5::lupdate -silent -locations none -no-obsolete ${PROJECT_SOURCE_DIR}/Source
            ${PROJECT_SOURCE_DIR}/engine ${corvana_resources_dir}/forms -ts ${corvana_interface_ts_files}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM)

# <file> lines of a resource tree: each name under `folder`, aliased as
# `alias_prefix` + the name.
function(corvana_qrc_entries variable alias_prefix folder)
    set(entries "")
    foreach(name IN LISTS ARGN)
        string(APPEND entries "        <file alias=\"${alias_prefix}${name}\">${folder}/${name}</file>\n")
    endforeach()
    set(${variable} "${entries}" PARENT_SCOPE)
endfunction()

set(CORVANA_ART_DIR ${corvana_art_dir})
set(CORVANA_RESOURCES_DIR ${corvana_resources_dir})
set(CORVANA_QM_DIR ${CMAKE_CURRENT_BINARY_DIR}/loc)
set(corvana_qm_names)
set(corvana_slideshow_qm_names)
foreach(locale IN LISTS corvana_locales)
    list(APPEND corvana_qm_names ${locale}.qm)
    list(APPEND corvana_slideshow_qm_names slideshow_${locale}.qm)
endforeach()
corvana_qrc_entries(CORVANA_LOC_ENTRIES "" ${CORVANA_QM_DIR} ${corvana_qm_names})
corvana_qrc_entries(CORVANA_SLIDESHOW_ENTRIES "slideshow/" ${CORVANA_QM_DIR} ${corvana_slideshow_qm_names})
corvana_qrc_entries(CORVANA_PICTURE_ENTRIES "" ${corvana_art_dir} ${corvana_pictures})
corvana_qrc_entries(CORVANA_SLIDE_ENTRIES "slideshow/" ${corvana_art_dir} ${corvana_slides})
corvana_qrc_entries(CORVANA_SOUND_ENTRIES "" ${corvana_art_dir} ${corvana_wav_sounds})
configure_file(${corvana_resources_dir}/corvana.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/corvana.qrc @ONLY)
configure_file(${corvana_resources_dir}/external_resources.qrc.in
    ${CMAKE_CURRENT_BINARY_DIR}/external_resources.qrc @ONLY)

# Compressed with zlib, which every reader of the resources knows; a text
# such as a licence page is stored compressed once it saves a third.
qt5_add_resources(corvana_compiled_resources ${CMAKE_CURRENT_BINARY_DIR}/corvana.qrc
    OPTIONS --compress-algo zlib --threshold 30)
# Linked as objects, so the trees' static registration is never dropped.
add_library(CorvanaResources OBJECT ${corvana_compiled_resources} ${corvana_qm_files})
target_link_libraries(CorvanaResources PUBLIC Qt5::Core)

# Sounds are played from the mapped file in place: nothing is compressed.
qt5_add_binary_resources(corvana_external_resources ${CMAKE_CURRENT_BINARY_DIR}/external_resources.qrc
    DESTINATION ${CMAKE_BINARY_DIR}/external_resources.rcc OPTIONS --no-compress)

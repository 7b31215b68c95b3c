# vexto_add_ringtones(<target> <output folder>)
#
# Generates the ring tones (44.1 kHz mono 16-bit WAV, the only format the
# ring-tone player plays) into <output folder>/ringtone with sox.
find_program(VEXTO_SOX sox REQUIRED)

function(vexto_add_ringtones target outputDir)
    set(folder ${outputDir}/ringtone)
    set(format -r 44100 -c 1 -b 16 -e signed-integer)
    set(toy ${folder}/Toy.wav)
    set(beep "${folder}/Beep Beep.wav")
    set(notification ${folder}/Private_Notification.wav)
    add_custom_command(OUTPUT ${toy}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${VEXTO_SOX} -n ${format} ${toy}
                synth 0.18 sine 784 fade 0.01 0.18 0.06 vol 0.6 :
                synth 0.18 sine 988 fade 0.01 0.18 0.06 vol 0.6 :
                synth 0.18 sine 1175 fade 0.01 0.18 0.06 vol 0.6 :
                synth 0.36 sine 1568 fade 0.01 0.36 0.2 vol 0.6 :
                synth 0.3 sine 0 vol 0
        VERBATIM)
    add_custom_command(OUTPUT ${beep}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${VEXTO_SOX} -n ${format} ${beep} synth 0.15 sine 1000 vol 0.5 pad 0 0.1 repeat 1
        VERBATIM)
    add_custom_command(OUTPUT ${notification}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${VEXTO_SOX} -n ${format} ${notification} synth 0.35 sine 660 sine 880 remix - fade 0 0.35 0.25 vol 0.5
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${toy} ${beep} ${notification})
endfunction()

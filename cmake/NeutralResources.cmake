# Gives every resource of the resource script FILE the neutral language (LANGUAGE 0, 0).
file(READ ${FILE} text)
string(REGEX REPLACE "LANGUAGE 0x[0-9a-fA-F]+, 0x[0-9a-fA-F]+" "LANGUAGE 0x0, 0x0" text "${text}")
file(WRITE ${FILE} "${text}")

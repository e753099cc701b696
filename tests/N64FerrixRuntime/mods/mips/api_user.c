/* A mod that uses the mod API exports. */
unsigned zephro_get_config_u32(const char* id);
double zephro_get_config_double(const char* id);
char* zephro_get_config_string(const char* id);
void zephro_free_config_string(char* s);
void zephro_get_mod_version(unsigned* major, unsigned* minor, unsigned* patch);
void zephro_change_save_file(const char* name);
char* zephro_get_save_file_path(void);
char* zephro_get_mod_folder_path(void);
char* zephro_get_mod_file_path(void);
int zephro_is_dependency_met(const char* id);

int level(void) { return (int)zephro_get_config_u32("level"); }
/* The product is taken before the cast, so one decimal survives the integer return: 3.9 gives 39
   here, while level() cuts it to 3. */
int level_x10(void) { return (int)(zephro_get_config_double("level") * 10.0); }
int flag(void) { return (int)zephro_get_config_u32("flag"); }
/* Tells whether the string export gave a block at all; a Bool option gives null, so the result is
   0. */
int flag_has_string(void) { return zephro_get_config_string("flag") != 0; }
int missing(void) { return (int)zephro_get_config_u32("missing"); }
int name_length(void) {
    char* s = zephro_get_config_string("name");
    int n = 0;
    while (s[n] != 0)
        n++;
    /* The block belongs to the caller of the export, so it goes back only after the loop has read
       its last byte. */
    zephro_free_config_string(s);
    return n;
}
/* Passes the block on without freeing it; whoever calls this gives it back through free_string. */
char* name(void) { return zephro_get_config_string("name"); }
void free_string(char* s) { zephro_free_config_string(s); }
int version(void) {
    unsigned major, minor, patch;
    zephro_get_mod_version(&major, &minor, &patch);
    /* Two decimal digits each for minor and patch, so 1.2.3 becomes 10203; the parts stay
       separable only while minor and patch are below 100. */
    return (int)(major * 10000 + minor * 100 + patch);
}
int dependency(void) { return zephro_is_dependency_met("other"); }
void use_save(void) { zephro_change_save_file("slot1"); }
void use_bad_save(void) { zephro_change_save_file("../escape"); }
char* save_path(void) { return zephro_get_save_file_path(); }
char* mods_path(void) { return zephro_get_mod_folder_path(); }
char* own_path(void) { return zephro_get_mod_file_path(); }

// The record form: the full-screen layout of one contact inside the main
// frame (rows 8 to 22), used to enter a new contact (File / Input), to show
// the contact the record display has reached and to edit it.
//
// Fields in edit order (form_field 1..26, the Field numbers of
// contact_record.h), every one shown in style 1 (70h); an edited contact
// starts at the last date:
//   FIELD   TEXT              COLUMN,ROW  WIDTH
//   1       title             11,8        4
//   2       first_name        23,8        17
//   3       middle_initial    49,8        1     typed in upper case
//   4       last_name         57,8        20
//   5       activity          11,10       30
//   6       position          57,10       20
//   7       address1          11,12       25
//   8       address2          11,13       25
//   9       city              11,14       25
//   10      state             11,15       2     typed in upper case
//   11      zip_code          21,15       10
//   12      country           11,16       4     then up to the first phone
//   13-15   phone #1          45/49/53,12 3,3,4 inside "(   )   -    " at 44
//   16-18   phone #2          65/69/73,12 3,3,4 inside "(   )   -    " at 64
//   19      last_date         48,14       8     date field
//   20      next_date         69,14       8     date field
//   21      key1              48,16       8
//   22      key2              69,16       8
//   23-26   notes             3,19..22    76
// Up on the title goes to the last note line, Enter on the last note line
// to the title.
//
// entry_form ends on F10 (saved, form_command 10), Esc (abandoned, 20) or,
// in edit mode, F7 (delete requested, 7); every other command key edits the
// same field again. Esc leaves the typed values in form_fields unstored.
#pragma once

namespace contacts {

// The form edits the contact the record display shows (false: a new one).
extern bool edit_mode;
// The record display is running.
extern bool browse_active;

// Drawing steps: the fixed labels and rules, the fields' backgrounds, and
// every text of form_fields at its field position.
void draw_form_labels();
void blank_form_fields();
void show_form_fields();

// One new contact: clears the form, shows the entry key bar and runs
// entry_form with edit_mode false.
void enter_contact();

// The field loop, for both uses; on return form_command tells how it
// ended (10, 20, or 7 in edit mode). A new contact starts at the title, an
// edited one at the last date. The INSERT/OVERWRITE indicator is erased and
// the cursor hidden at the end.
void entry_form();

// Saving of a new contact at F10: form_to_record and add_contact, unless the
// record display is running (it stores an edited contact itself). Nothing
// is checked: a contact saved at once is stored with every field empty.
void store_new_contact();

// File / Input (menu code 101): the input banner and the form, then one
// contact after another while "Input Another <Y or N>:" is answered Y.
// Leaving a form with Esc ends the loop without the question.
void run_entry_loop();

}  // namespace contacts

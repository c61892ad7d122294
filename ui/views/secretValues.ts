import secretWords from '../../config/secret_words.json';

/** Said wherever secrets are handled while the agent has no keyring to put them in. */
export const NO_KEYRING_WARNING = 'No keyring: secrets are kept in a file only you can read';

const escapeForPattern = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The agent reads the same word list: a name holding any of the words is a secret's name.
const SECRET_NAME = new RegExp((secretWords as string[]).map(escapeForPattern).join('|'), 'i');

/** Whether a variable's name says its value is a secret. */
export const isSecretName = (name: string) => name !== '' && SECRET_NAME.test(name);

// What the agent writes in place of a stored secret: ${keyring:SERVER/NAME}.
const REFERENCE = /^\$\{keyring:.+\/[^/]+\}$/;

/** Whether a value stands for a secret kept in the keyring rather than being the value itself. */
export const isSecretReference = (value: string) => REFERENCE.test(value);

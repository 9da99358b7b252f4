export const DATABASE_URL = "sqlite:data_1.0.3.db";
export const APP_SLUG = "ondrask";

// Build-time settings (Vite env variables; defaults in ui/.env).
const env = import.meta.env;
export const UPDATE_SERVER_URL: string = env.UPDATE_SERVER_URL ?? "https://update.ondrask.invalid/";
export const ADVERT_URL: string = env.ADVERT_URL ?? "https://ondrask.invalid/";
export const ADVERT_TEXT: string = env.ADVERT_TEXT ?? "";
export const AUTHOR_NAME: string = env.AUTHOR_NAME ?? "";
export const AUTHOR_QQ_NUMBER: string = env.AUTHOR_QQ_NUMBER ?? "";

/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly UPDATE_SERVER_URL?: string;
  readonly ADVERT_URL?: string;
  readonly ADVERT_TEXT?: string;
  readonly AUTHOR_NAME?: string;
  readonly AUTHOR_QQ_NUMBER?: string;
}
